// Exporting the open conversation to a Word document, and emptying it.

#include "app/Unit1.h"

void TForm1::ExportConversationQuick()
{
}

void TForm1::btnExportWordClick()
{
}

void TForm1::EmptyConversation()
{
}
