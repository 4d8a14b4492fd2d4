#pragma once
// Message ids registered under names, for messages that components agree on by name.

#include <string_view>

#include "winmsg/message.h"

namespace winmsg {

// The id for the name, in kRegisteredFirst..kRegisteredLast; the same for the same name (ASCII case
// ignored) for the life of the process; 0 for an empty name. The id is derived from the name alone, so it is
// the same in every process, unless two names registered in one process collide: the later one then takes
// the next free id. Any thread.
MsgId RegisterMessage(std::string_view name);

}  // namespace winmsg
