/*
 * Builds the two texts the main window shows when it is closed while an operation runs:
 * waitingLine gives the log line for the wait after the first close is confirmed, quitNowQuestion
 * gives the question asked at a further close. Both choose by RunningOperation and are translated
 * in TabDialog's context.
 */
#include "closing_texts.h"

#include "app/tab_dialog.h"

QString waitingLine(RunningOperation operation)
{
    // Each named operation returns from its own case; RunningOperation::None breaks out to the
    // generic line below, as does any value the switch does not name.
    switch (operation) {
    case RunningOperation::RomDump:
        return TabDialog::tr("Waiting for the ROM dump to end; the window closes then.");
    case RunningOperation::SaveRead:
        return TabDialog::tr("Waiting for the save read to end; the window closes then.");
    case RunningOperation::SaveWrite:
        // The save write, the FlashRAM write and the firmware update say why the wait matters,
        // since cutting them off leaves the cartridge save or the reader incomplete.
        return TabDialog::tr("Waiting for the save write to end, so that the cartridge save is written whole; "
                             "the window closes then.");
    case RunningOperation::FlashRamWrite:
        return TabDialog::tr("Waiting for the FlashRAM write to end, so that the cartridge save is written whole; "
                             "the window closes then.");
    case RunningOperation::FirmwareUpdate:
        return TabDialog::tr("Waiting for the firmware update to end, so that the reader is not left in its "
                             "bootloader; the window closes then.");
    case RunningOperation::None:
        break;
    }
    return TabDialog::tr("Waiting for the operation to end; the window closes then.");
}

QString quitNowQuestion(RunningOperation operation)
{
    // The text before the blank line is the question and the text after it is what is lost: the
    // dump and the read lose only the file, while the writes and the update leave the cartridge or
    // the reader incomplete.
    switch (operation) {
    case RunningOperation::RomDump:
        return TabDialog::tr("The ROM dump has not ended. Quit now?\n\nThe dump is abandoned: no file is written, "
                             "and a file you chose to replace keeps its old content.");
    case RunningOperation::SaveRead:
        return TabDialog::tr("The save read has not ended. Quit now?\n\nThe read is abandoned: no file is written, "
                             "and a file you chose to replace keeps its old content.");
    case RunningOperation::SaveWrite:
        return TabDialog::tr("The save write has not ended. Quit now?\n\nThe cartridge save is left partly "
                             "written: it holds neither the old save nor the new one until you write the save "
                             "again.");
    case RunningOperation::FlashRamWrite:
        return TabDialog::tr("The FlashRAM write has not ended. Quit now?\n\nThe cartridge save is left "
                             "incomplete (erased or partly written) until you write the save again.");
    case RunningOperation::FirmwareUpdate:
        return TabDialog::tr("The firmware update has not ended. Quit now?\n\nThe reader may be left in its "
                             "bootloader with its firmware incomplete: run the update again to finish it.");
    case RunningOperation::None:
        break;
    }
    return TabDialog::tr("The operation has not ended. Quit now?");
}
