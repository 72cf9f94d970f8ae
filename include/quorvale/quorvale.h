/* The whole C interface of quorvale.lua.native: what a host includes to drive it. */
#ifndef QUORVALE_H
#define QUORVALE_H

#include "script.h"
#include "game.h"
#include "server.h"
#include "client.h"

#endif
