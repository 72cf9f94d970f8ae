#include "client/EngineObjects.h"
