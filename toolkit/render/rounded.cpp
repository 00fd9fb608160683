#include "toolkit/render/rounded.hpp"

RoundedStyle& rounded_style() {
    static RoundedStyle style;
    return style;
}
