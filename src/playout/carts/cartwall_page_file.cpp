#include "playout/carts/cartwall_page_file.h"

// Bodies follow in the next step.
