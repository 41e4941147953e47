#pragma once
// The one mapping from the engine's and the state store's failures to the
// errors the File Provider system understands. Pure: it never fails and has no
// side effects.
#include <exception>

namespace VabeDrive::DriveErrors {

// - a File Provider error goes out as the very same error;
// - an engine error becomes the File Provider error of its case (a collision
//   that knows the existing item names it; a cancellation becomes the user-
//   cancelled error);
// - a state store error becomes "cannot synchronize" with its description;
// - anything else goes out unchanged.
// A made error keeps the one it was made from as its underlying error.
std::exception_ptr system(std::exception_ptr error);

}  // namespace VabeDrive::DriveErrors
