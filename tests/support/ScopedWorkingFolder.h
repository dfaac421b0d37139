#pragma once

#include <QDir>
#include <QTemporaryDir>

// A fresh, empty working folder for one test: the program reads and writes its
// files relative to it. The previous working folder comes back afterwards.
class ScopedWorkingFolder {
public:
    ScopedWorkingFolder() : previous_(QDir::currentPath()) { QDir::setCurrent(folder_.path()); }
    ~ScopedWorkingFolder() { QDir::setCurrent(previous_); }
    ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
    ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

private:
    QString previous_;
    QTemporaryDir folder_;
};
