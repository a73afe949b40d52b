// Helper program for test_tab_dialog: the program's start and end with the
// simulated reader. It starts a firmware update, holds the worker in the
// bank loop for good, closes the window and quits at once, then ends as
// the program does. A global that is torn down under the held worker
// aborts, so the process ends with 0 only when nothing was torn down under
// the running worker.
#include "app/program_end.h"
#include "app/tab_dialog.h"

#include "bootloader_model.h"
#include "firmware/image.h"
#include "firmware/update_thread.h"
#include "simulated_reader.h"
#include "ui/firmware_update_tab.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

struct HeldWorker {
    std::atomic<bool> held{false};
    ~HeldWorker()
    {
        if (held.load()) {
            std::fputs("torn down under a running worker\n", stderr);
            std::abort();
        }
    }
} heldWorker;

}  // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);

    // Like the program's own globals, the reader lives until the process ends.
    auto* reader = new sim::SimulatedReader;
    const std::string board = std::string(fw_image_label).substr(0, BOARD_PREFIX_LENGTH);
    new sim::BootloaderModel(*reader, board + "318");

    int result = 0;
    {
        TabDialog dialog;
        dialog.setCloseConfirmation([] { return true; });
        dialog.setQuitNowConfirmation([](const QString&) { return true; });
        dialog.setQuitNowWait(50);
        auto* updateTab = dialog.findChild<FirmwareUpdateTab*>();
        QObject::connect(updateTab->updateWorker(), &UpdateThread::set_progress, [](int, int max) {
            if (max != FW_BANK_COUNT)
                return;
            heldWorker.held = true;
            for (;;)
                std::this_thread::sleep_for(std::chrono::seconds(1));
        });
        dialog.show();
        updateTab->findChild<QPushButton*>()->click();

        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (!heldWorker.held.load())
                return;
            closer.stop();
            dialog.close();  // wait for the end
            dialog.close();  // quit at once
        });
        closer.start(10);
        result = app.exec();
        endProcessIfWorkerRuns(dialog, result);
    }
    return result;
}
