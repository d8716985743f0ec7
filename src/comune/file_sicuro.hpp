// Reading a file the user named on the command line (a fleet list, a secret, trusted
// certificates) without letting the name hang or flood the program: a FIFO, a device or a
// directory is refused before a byte is read, and no more than the caller's limit is kept.
#pragma once

#include <cstddef>
#include <string>

namespace zorarezo {

struct fileLetto {
    std::string testo;
    std::string errore;  // empty when the whole file was read
};

// Only a regular file of at most `massimo` bytes; every refusal comes at once, with the
// reason in `errore` (the path itself is for the caller to name).
fileLetto leggiFileSicuro(const std::string& percorso, std::size_t massimo);

// For a file another library opens by name (a database): empty when the path names a
// regular file or nothing yet, else why it cannot be one (a FIFO there would hang the
// library's first read).
std::string nonRegolare(const std::string& percorso);

}  // namespace zorarezo
