#include "ofApp.h"

void ofApp::setup() {}
void ofApp::update() {}
void ofApp::draw() {}
void ofApp::keyPressed(int) {}
