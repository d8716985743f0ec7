#include "comune/file_flotta.hpp"

#include <fstream>

namespace zorarezo {

esitoFlotta leggiFileFlotta(const std::string& percorso) {
    std::ifstream file(percorso, std::ios::binary);
    if (!file) return {{}, "cannot open the file"};
    std::string testo(MassimoByteFlotta + 1, '\0');
    file.read(testo.data(), static_cast<std::streamsize>(testo.size()));
    if (file.bad()) return {{}, "cannot read the file"};
    testo.resize(static_cast<std::size_t>(file.gcount()));
    return leggiFlotta(testo);
}

}  // namespace zorarezo
