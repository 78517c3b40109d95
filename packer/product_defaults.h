// What a build's product strings are when the command line leaves them out.
#pragma once

#include <string>

#include "packer/product_info.h"

namespace onefile {

// The version a build has without --version.
inline constexpr char kDefaultVersion[] = "1.0.0.0";

// Which product strings the command line gave.
struct GivenProduct {
  ProductInfo product;  // company and version always count as given
  bool have_product = false, have_description = false, have_copyright = false;
};

// The product strings of a build writing output (UTF-8 path, its name ending in .exe):
// InternalName from the output's name, product = that name, description = the
// product, copyright "Copyright (C) YEAR COMPANY" (YEAR from SOURCE_DATE_EPOCH when set)
// where not given. InputError for an output not named *.exe, a version that is not
// A.B.C.D or a product string that cannot be one.
ProductInfo ProductWithDefaults(const GivenProduct& given, const std::string& output);

}  // namespace onefile
