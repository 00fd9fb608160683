#include "toolkit/harness/services.hpp"
