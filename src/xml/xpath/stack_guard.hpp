// Protection against deep recursion on any thread's stack.
#pragma once

namespace korvane_xml::xpath {

// Throws XPDY0130 when the current thread's stack is nearly used up.
void check_stack();

}  // namespace korvane_xml::xpath
