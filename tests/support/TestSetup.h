#pragma once

// What every test program does before its application object exists: a private network
// namespace, a private home, no access to a real TPM, and the picture producers left out
// unless they have a folder to save to. Before InitGoogleTest, whose flags come after.
void PrepareTestProcess(int &argc, char **argv);
