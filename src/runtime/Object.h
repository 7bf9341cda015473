#pragma once
// Base classes that give every object of the component set a class name, and components
// an owner and a name.  Log lines name their sender through them ("[TClass.Name] ").
#include <string>

namespace vexmo {

/// An object with a class name: the sender of events and log lines.
class TObject {
public:
    virtual ~TObject() = default;
    /// The name of the object's class ("TRURorerev", "TFFmpeg", ...).
    virtual std::string ClassName() const = 0;
};

/// An object with an owner and a name; not copyable.
class TComponent : public TObject {
public:
    /// Records AOwner; the owner does not destroy the component.
    explicit TComponent(TComponent* AOwner = nullptr) : FOwner(AOwner) {}
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    /// The owner given at construction, nullptr for none.
    TComponent* Owner() const { return FOwner; }
    /// The component's name, empty at first; log lines name their sender by it.
    ///@{
    const std::string& Name() const { return FName; }
    void SetName(const std::string& AName) { FName = AName; }
    ///@}
    /// True while a form designer edits the component; never set by the run time.
    ///@{
    bool Designing() const { return FDesigning; }
    void SetDesigning(bool AValue) { FDesigning = AValue; }
    ///@}

private:
    TComponent* FOwner;
    std::string FName;
    bool FDesigning = false;
};

} // namespace vexmo
