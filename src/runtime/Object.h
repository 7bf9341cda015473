#pragma once
// Base classes that give every object of the component set a class name, and components
// an owner and a name.  Log lines name their sender through them ("[TClass.Name] ").
#include <string>

namespace vexmo {

class TObject {
public:
    virtual ~TObject() = default;
    virtual std::string ClassName() const = 0;
};

class TComponent : public TObject {
public:
    explicit TComponent(TComponent* AOwner = nullptr) : FOwner(AOwner) {}
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return FOwner; }
    const std::string& Name() const { return FName; }
    void SetName(const std::string& AName) { FName = AName; }
    // True while a form designer edits the component; never set by the run time.
    bool Designing() const { return FDesigning; }
    void SetDesigning(bool AValue) { FDesigning = AValue; }

private:
    TComponent* FOwner;
    std::string FName;
    bool FDesigning = false;
};

} // namespace vexmo
