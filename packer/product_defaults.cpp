/*
 * Completes the product strings of a build from the name of its output. A default may build on a
 * string set just before it, so the order of the assignments counts: file name, then product, then
 * description.
 */
#include "packer/product_defaults.h"

#include <cstdlib>
#include <ctime>

#include "packer/errors.h"
#include "packer/files.h"
#include "packer/main_entry.h"

namespace onefile {
namespace {

std::string DefaultCopyright(const std::string& company) {
  std::time_t now = std::time(nullptr);
  // When set, the variable fixes the year, so a later rebuild gives the same text; 0 gives 1970.
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) now = std::strtoll(epoch, nullptr, 10);
  std::tm parts{};
  gmtime_r(&now, &parts);
  std::string text = "Copyright (C) " + std::to_string(1900 + parts.tm_year);
  return company.empty() ? text : text + " " + company;
}

}  // namespace

ProductInfo ProductWithDefaults(const GivenProduct& given, const std::string& output) {
  ProductInfo product = given.product;
  if (!ParseVersion(product.version)) {
    throw InputError("--version " + product.version + ": not a dotted version A.B.C.D of numbers up to 65535");
  }
  if (!EndsWithExe(output)) throw InputError(output + ": the output's name must end in .exe");
  std::string file_name = PathFromUtf8(output).filename().u8string();
  // The check above ensures there are four characters to cut: setup.exe becomes setup.
  product.file_name = file_name.substr(0, file_name.size() - 4);
  if (!given.have_product) product.product = product.file_name;
  if (!given.have_description) product.description = product.product;
  if (!given.have_copyright) product.copyright = DefaultCopyright(product.company);
  // Defaults are checked like given strings. The version is left out, since ParseVersion admits
  // digits and dots alone.
  for (const std::string* text : {&product.company, &product.product, &product.description, &product.copyright,
                                  &product.file_name}) {
    CheckProductString(*text);
  }
  return product;
}

}  // namespace onefile
