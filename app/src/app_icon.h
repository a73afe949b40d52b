// The application's own icon, from the program's resources.
#pragma once

#include <QIcon>

// Every size the program carries: 16, 22, 24, 32, 48, 64, 128, 256.
QIcon applicationIcon();
