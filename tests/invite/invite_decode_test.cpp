#include "invite.h"
