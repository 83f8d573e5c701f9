#pragma once

#include <QString>

// The login name of the user this process runs as: the user database's entry for the real user id, else
// $USER, else empty.
QString currentUserName();
