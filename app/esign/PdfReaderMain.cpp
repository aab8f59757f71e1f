// vellora-pdf: the PDF reader the app starts for each PDF it shows, beside
// it in the same folder. It reads, opens, measures and draws the file the
// app names, under the memory limit the app set on it, and answers over
// its standard input, a socket. Not for people to start.

#include "esign/PdfWork.h"

#include <QCoreApplication>

#include <unistd.h>

int main(int argc, char** argv) {
    // Nothing the app holds is the reader's business.
    ::close_range(3, ~0U, 0);
    QCoreApplication app(argc, argv);
    return vellora::pdfwork::runReader();
}
