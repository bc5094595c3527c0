// Start-up and login: the single password that guards the system.
#pragma once

#include <string>

#include "console/navigation.h"

namespace quendavor {

// The crypt(3) hash of the login password, from the settings; the password itself is never
// held beyond the moment it is checked.
extern std::string login_password_hash;

// The login screen: the password, "Password Match!" and the LOADING dots, or the try-again
// prompt. Returns the main menu, the login again, or the exit.
screen login();

}  // namespace quendavor
