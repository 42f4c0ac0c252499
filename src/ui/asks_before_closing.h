// A window whose close asks the user first (changes not saved) and may be
// refused. The program's end puts every such question before anything
// closes, so that a 取消 anywhere leaves every window as it was.
#pragma once

namespace cq {

class AsksBeforeClosing {
public:
    virtual ~AsksBeforeClosing() = default;
    // What closing would ask, asked now: true when the window may close;
    // its close then goes through without asking again.
    virtual bool agree_to_close() = 0;
    // The close agreed to will not come (another window's question was
    // answered 取消): the next close asks again.
    virtual void close_called_off() = 0;
};

}  // namespace cq
