#include "toolkit/harness/png.hpp"
