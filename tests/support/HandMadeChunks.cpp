#include "tests/support/HandMadeChunks.h"

namespace Quorvale::Test {

std::vector<HandMadeChunk> FramesCapturesAndLoopsChunks()
{
    // Returns nothing; and the same with one constant, whose table a caller running this
    // function's code with another's constants reads past.
    Function nothing = Plain({});
    Function nothingWithAConstant = Plain({});
    nothingWithAConstant.constants = NumberConstant(1);
    nothingWithAConstant.constantCount = 1;

    // Writes 7 into its one upvalue, then calls its child: when the upvalue is the slot of
    // its own frame's function, the child's return reads 7's bits as the closure to go on with.
    Function writesANumber =
        Plain({Ad(LOP_LOADN, 0, 7), Abc(LOP_SETUPVAL, 0, 0), Ad(LOP_NEWCLOSURE, 0, 0), Abc(LOP_CALL, 0, 1, 1)}, 1, 1);
    writesANumber.children = {0};
    // Writes its child into its one upvalue and calls it, then loads its third constant: the
    // child's return goes on with this code and the child's one constant.
    Function writesAClosure = Plain({Ad(LOP_NEWCLOSURE, 0, 0), Abc(LOP_SETUPVAL, 0, 0), Abc(LOP_CALL, 0, 1, 1),
                                     Ad(LOP_LOADK, 0, 2), Abc(LOP_RETURN, 0, 2)},
                                    1, 1);
    writesAClosure.children = {0};
    for (double value : {1.0, 2.0, 3.0})
        writesAClosure.constants += NumberConstant(value);
    writesAClosure.constantCount = 3;

    // A captured local called in place: the closure in register 0 captures register 0.
    std::vector<uint32_t> callInPlace = {Ad(LOP_NEWCLOSURE, 0, 1), Abc(LOP_CAPTURE, LCT_REF, 0), Abc(LOP_CALL, 0, 1, 1)};

    // t gets a metatable whose __index is the writer, which captures register 4; no varargs
    // read into register 4 leave the top there, and t.x pushes the writer's frame at it.
    Chunk metamethod = Functions(
        {nothing, writesANumber},
        Main({Abc(LOP_NEWTABLE, 0), 0, Abc(LOP_NEWTABLE, 1), 0, Abc(LOP_GETGLOBAL, 2), 0, Abc(LOP_MOVE, 3, 0),
              Abc(LOP_MOVE, 4, 1), Abc(LOP_CALL, 2, 3, 1), Abc(LOP_LOADNIL, 4), Ad(LOP_NEWCLOSURE, 2, 1),
              Abc(LOP_CAPTURE, LCT_REF, 4),
              Abc(LOP_SETTABLEKS, 2, 1), 1, Abc(LOP_GETVARARGS, 4, 0), Abc(LOP_GETTABLEKS, 3, 0), 2,
              Abc(LOP_RETURN, 4, 0)},
             5));
    metamethod.strings = {"setmetatable", "__index", "x"};
    for (uint64_t id : {1, 2, 3})
        metamethod = WithConstant(metamethod, StringConstant(id));

    // A vararg function that captures register 0, counts a shared upvalue to 200 and jumps
    // back to its PREPVARARGS each time: its frame moves 250 slots up a pass, leaving each
    // capture but the last open below it. The chunk then allocates until the collector has
    // shrunk the stack under them.
    Function getter = Plain({Abc(LOP_GETUPVAL, 0, 0), Abc(LOP_RETURN, 0, 2)}, 1, 1);
    Function climbs;
    climbs.maxStackSize = 250;
    climbs.upvalueCount = 1;
    climbs.code = {Abc(LOP_PREPVARARGS, 0),
                   Ad(LOP_NEWCLOSURE, 0, 0),
                   Abc(LOP_CAPTURE, LCT_REF, 0),
                   Abc(LOP_GETUPVAL, 1, 0),
                   Abc(LOP_ADDK, 1, 1, 0),
                   Abc(LOP_SETUPVAL, 1, 0),
                   Ad(LOP_LOADK, 2, 1),
                   Ad(LOP_JUMPIFNOTLT, 1, 2),
                   2,
                   Ad(LOP_JUMPBACK, 0, -10),
                   Abc(LOP_RETURN, 0, 2)};
    climbs.children = {0};
    climbs.constants = NumberConstant(1) + NumberConstant(200);
    climbs.constantCount = 2;
    Chunk jumpsBack = WithConstant(Functions({getter, climbs}, Main({Ad(LOP_LOADN, 0, 0), Ad(LOP_NEWCLOSURE, 1, 1),
                                                                     Abc(LOP_CAPTURE, LCT_REF, 0), Abc(LOP_CALL, 1, 1, 2),
                                                                     Ad(LOP_LOADK, 2, 0), Ad(LOP_LOADN, 3, 1),
                                                                     Ad(LOP_LOADN, 4, 1), Ad(LOP_FORNPREP, 2, 3),
                                                                     Abc(LOP_NEWTABLE, 5), 1u << 16,
                                                                     Ad(LOP_FORNLOOP, 2, -3), Abc(LOP_RETURN, 1, 2)},
                                                                    6)),
                                   NumberConstant(600));

    // No varargs read into register 1 leave results waiting; the fast call before the CALL
    // that takes them skips to a later CALL, whose register is above the top: the fast call
    // is no part of that hand-off.
    Chunk fastCall = WithConstant(Main({Abc(LOP_GETGLOBAL, 0), 0, Abc(LOP_GETVARARGS, 1, 0),
                                        Abc(LOP_FASTCALL, LBF_MATH_ABS, 0, 1), Abc(LOP_CALL, 0, 0, 1),
                                        Abc(LOP_CALL, 5, 2, 1)},
                                       7),
                                  StringConstant(1));
    fastCall.strings = {"tostring"};

    // A generic loop entered at its FORGLOOP, with no FORGPREP: nil, a table, and a number
    // where the loop keeps its position.
    Chunk loop = Main({Abc(LOP_LOADNIL, 0), Abc(LOP_NEWTABLE, 1), 0, Ad(LOP_LOADN, 2, 5), Ad(LOP_JUMP, 0, 1),
                       Abc(LOP_LOADNIL, 3), Ad(LOP_FORGLOOP, 0, -2), 2},
                      5);

    const char* overCapture = "attempt to call a function over a captured local";
    return {
        {"a captured local called in place, its callee writing a number into it",
         Functions({nothing, writesANumber}, Main(callInPlace)).Bytes(), nullptr, overCapture},
        {"a captured local called in place, its callee writing another closure into it",
         Functions({nothingWithAConstant, writesAClosure}, Main(callInPlace)).Bytes(), nullptr, overCapture},
        {"a metamethod frame pushed at a stale top onto a captured register", metamethod.Bytes(), nullptr, overCapture},
        {"a vararg function jumping back to its PREPVARARGS with a capture open", jumpsBack.Bytes(),
         "function 1, instruction 9 (JUMPBACK): the jump to 0 runs PREPVARARGS again", nullptr},
        {"a fast call skipping past its own call inside a hand-off", fastCall.Bytes(),
         "function 0, instruction 4 (FASTCALL): the results from register 1 up to the stack top are left untaken",
         nullptr},
        {"a generic loop over state it did not make", loop.Bytes(), nullptr,
         "'for' iterator state was not made by its loop"},
    };
}

} // namespace Quorvale::Test
