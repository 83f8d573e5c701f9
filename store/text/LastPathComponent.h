#pragma once

#include <QString>
#include <QStringView>

// The last component of a '/'-separated path, the way file paths are usually cut: trailing slashes do not
// count, a path of slashes only is "/", and the empty path stays empty.
QString lastPathComponent(QStringView path);
