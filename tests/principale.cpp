/*
 * Runs the linked GoogleTest tests while one avvioRete object stays alive.
 */
#include <gtest/gtest.h>

#include "zorarezo/canale/rete.hpp"

int main(int argc, char** argv) {
    const zorarezo::rete::avvioRete avvio;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
