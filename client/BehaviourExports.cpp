#include "quorvale/client.h"
