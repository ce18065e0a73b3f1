// Placeholder until the watcher lands.
#pragma once
class ScanDirWatcher {};
