// Replaces a credentials file and kills itself at the given step of the write, to show what a crash at that
// moment leaves behind. Arguments: the file, the new content, the step number (or -1 for none).
#include "platform/keychain/CredentialsFile.h"

#include <csignal>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    CredentialsFile file(QString::fromLocal8Bit(argv[1]));
    const int killAt = std::atoi(argv[3]);
    file.setStepHook([killAt](PrivateFile::Step step) {
        if (int(step) == killAt)
            raise(SIGKILL);
    });
    return file.write(QString::fromUtf8(argv[2]), {}) ? 0 : 1;
}
