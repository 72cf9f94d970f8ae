#include "client/ClientScriptableObject.h"
