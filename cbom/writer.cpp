#include "cbom/writer.h"

namespace cbom {

std::string writeCbom(const Inventory&, const ToolInfo&) { return "{}\n"; }

}  // namespace cbom
