#pragma once

#include <ios>
#include <streambuf>

namespace httpc {

/// The base of a request body's read-only stream buffer that the transfer can rewind (an
/// authentication round, a redirect that keeps the body): a seek of the read position, by
/// offset or to a position, comes to seekIn; a seek of the write position is refused.
/// Distinct objects: safe. Shared objects: unsafe.
class SeekableInputBuffer : public std::streambuf {
protected:
    /// Moves the read position offset from direction's base, counted from the body's start.
    /// @return the new position, or pos_type(off_type(-1)) when refused.
    virtual pos_type seekIn(off_type offset, std::ios_base::seekdir direction) = 0;

    pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                     std::ios_base::openmode which) final {
        if ((which & std::ios_base::in) == 0) {
            return pos_type(off_type(-1));
        }
        return seekIn(offset, direction);
    }

    pos_type seekpos(pos_type position, std::ios_base::openmode which) final {
        return seekoff(off_type(position), std::ios_base::beg, which);
    }
};

}  // namespace httpc
