// Telling faults of our own code from failures of the outside world. A
// controller turns a failure into a text for the user; a fault (a
// std::logic_error and its kin, or anything that is not a std::exception at
// all) is passed on instead of being shown as if the service, the computer
// or the network had failed.
#pragma once

#include <exception>
#include <stdexcept>

inline bool isProgrammingError(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::logic_error&) {
        return true;
    } catch (const std::exception&) {
        return false;
    } catch (...) {
        return true;
    }
}
