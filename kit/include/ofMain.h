// Kit layer: the one header the program includes to reach the whole kit.
#pragma once

#include "ofAppRunner.h"
#include "ofBaseApp.h"
#include "ofDirectory.h"
#include "ofEvents.h"
#include "ofGraphics.h"
#include "ofImage.h"
#include "ofLog.h"
#include "ofUtils.h"
