// The generated wire tables of the game message and host envelope protocols under one
// short name, and the constants every builder and reader of them shares.
#pragma once

#include <cstddef>

#include "schema/GameMessage_generated.h"
#include "schema/ServerEnvelope_generated.h"

namespace Quorvale {

namespace Wire = ::fbs::realm;

// Every message is built in a fresh builder of this initial size.
constexpr size_t kBuilderInitialSize = 1024;

// How many game messages deep a reader follows MessageBytes (an envelope's message is
// depth 0, a Welcome's nested SceneState 1, the SceneState's own messages 2).
constexpr int kMaxMessageNesting = 8;

} // namespace Quorvale
