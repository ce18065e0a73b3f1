// Kit layer: drawing state and the window's size. Colour, rectangle mode and the matrix stack live
// here, above the backend; the backend only receives finished quads. Alpha blending is always on.
#pragma once

enum ofRectMode { OF_RECTMODE_CORNER = 0, OF_RECTMODE_CENTER = 1 };

// Clears the frame to a grey level (0-255) with the given alpha.
void ofBackground(int brightness, int alpha = 255);

void ofSetColor(int r, int g, int b, int a);
void ofSetColor(int gray);  // opaque

void ofSetRectMode(ofRectMode mode);
ofRectMode ofGetRectMode();

void ofPushMatrix();
void ofPopMatrix();
void ofTranslate(float x, float y, float z = 0);
void ofScale(float x, float y, float z = 1);

int ofGetWidth();
int ofGetHeight();

// Full screen on the primary monitor, or a window; asking for the current mode changes nothing.
void ofSetFullscreen(bool fullscreen);
