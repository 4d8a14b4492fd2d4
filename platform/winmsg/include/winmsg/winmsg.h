#pragma once
// The whole message layer: targets, post and send, timers, the thread's queue and registered messages.

#include "winmsg/loop.h"
#include "winmsg/message.h"
#include "winmsg/registered.h"
#include "winmsg/target.h"
#include "winmsg/timer.h"
