/*
 * Keeps the message beside the raise address, which derived constructors pass down from their own
 * caller.
 */
#include "base/exception.h"

#include <utility>

Exception::Exception(std::string message)
    : message_(std::move(message)), raise_address_(__builtin_return_address(0)) {}

Exception::Exception(std::string message, const void* raise_address) noexcept
    : message_(std::move(message)), raise_address_(raise_address) {}
