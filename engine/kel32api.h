// Visibility of the engine library's exported classes and functions.
#pragma once
#define KEL_API __attribute__((visibility("default")))
