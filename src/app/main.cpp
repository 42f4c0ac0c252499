// Entry point of the workbench. The process arguments go to Qt unchanged.
#include "app/application.h"

int main(int argc, char** argv)
{
    return cq::run_application(argc, argv);
}
