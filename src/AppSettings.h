// Placeholder until the settings reader lands.
#pragma once
class AppSettings {};
