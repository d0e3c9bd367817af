// Polls from the main window: the composer's "Poll..." and the votes and closing clicked in a
// poll's bubble.

#include "app/Unit1.h"

void TForm1::StartPollFromComposer()
{
}
