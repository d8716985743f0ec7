// Two kinds of text that the JSON grammar allows and our parser refuses: a \u escape of a
// surrogate without its partner, and a number beyond the range of a double. A server may
// send either in a value we never look at, and neither is a reason to refuse its answer.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zorarezo {

struct jsonAccolto {
    // The same text, byte for byte as long, so that a position the parser reports is still
    // one in the body: each unpaired surrogate escape reads \ufffd, as a bad byte reads
    // U+FFFD, and each number out of range reads as a zero of the same length.
    std::string testo;
    // Which numbers of the text, counted from 0 in the order they appear, were out of
    // range: where a number is read, such a zero must not pass for the value.
    std::vector<std::size_t> fuoriScala;
};

jsonAccolto accogliJSON(std::string testo);

}  // namespace zorarezo
