// Errors that travel to the client as the text of a call's error.
#pragma once
#include <stdexcept>
#include <string>

namespace zf {

// Any failure a method raises; its what() is the client's text.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace zf
