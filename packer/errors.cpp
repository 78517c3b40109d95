#include "packer/errors.h"

namespace onefile {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace onefile
