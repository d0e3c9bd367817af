#pragma once

// What every test program does before its application object exists: a private network
// namespace, a private home, and no access to a real TPM.
void PrepareTestProcess(int &argc, char **argv);
