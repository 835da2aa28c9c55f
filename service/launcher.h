// Starts the exam server once in the session of the user at the console.
#pragma once

// Writes RezEzazoriv.txt beside the program: one line per failed step, then the program's path.
void LaunchServerInSession();
