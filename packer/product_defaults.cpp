#include "packer/product_defaults.h"

#include <cstdlib>
#include <ctime>
#include <utility>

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
  if (!EndsWithExe(output)) throw InputError("--output " + output + ": the output's name must end in .exe");
  std::string file_name = PathFromUtf8(output).filename().u8string();
  product.file_name = file_name.substr(0, file_name.size() - 4);
  if (!given.have_product) product.product = product.file_name;
  if (!given.have_description) product.description = product.product;
  if (!given.have_copyright) product.copyright = DefaultCopyright(product.company);
  const std::pair<const char*, const std::string*> texts[] = {
      {"--company", &product.company},         {"--product", &product.product}, {"--description", &product.description},
      {"--copyright", &product.copyright},     {"--output", &product.file_name}};
  for (const auto& [option, text] : texts) {
    try {
      CheckProductString(*text);
    } catch (const InputError& error) {
      // "name is not valid UTF-8: ..." of the text, said of the option that gave it.
      std::string why = error.what();
      if (why.rfind("name ", 0) == 0) why = why.substr(5);
      throw InputError(std::string(option) + ": " + why);
    }
  }
  return product;
}

}  // namespace onefile
