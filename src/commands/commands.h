// One function per command; each reads what it needs from the library
// state and the front end's items.
#pragma once

namespace commands {

void list_library();
void extract_all();
void extract_named();
void add_or_update();
void delete_members();
void reorganize();
void stamp_library();

}  // namespace commands
