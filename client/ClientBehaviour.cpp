#include "client/ClientBehaviour.h"
