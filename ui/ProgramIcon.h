/*
 * Declares ProgramIcon, a free function that takes no arguments and returns a QIcon.
 */
#pragma once

#include <QIcon>

QIcon ProgramIcon();
