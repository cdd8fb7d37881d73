// A small stand-in for the property syntax of the VCL: obj->Width = 5 calls
// a setter, int w = obj->Width a getter.
#pragma once

template <class Owner, class T, T (Owner::*Get)() const, void (Owner::*Set)(T)>
class Property {
public:
    explicit Property(Owner* owner) : owner_(owner) {}
    Property(const Property&) = delete;

    operator T() const { return (owner_->*Get)(); }
    T operator()() const { return (owner_->*Get)(); }
    Property& operator=(T value)
    {
        (owner_->*Set)(value);
        return *this;
    }
    // Assigning from another property copies the value, not the owner.
    Property& operator=(const Property& other) { return *this = T(other); }

private:
    Owner* owner_;
};

template <class Owner, class T, T (Owner::*Get)() const>
class ReadOnlyProperty {
public:
    explicit ReadOnlyProperty(Owner* owner) : owner_(owner) {}
    ReadOnlyProperty(const ReadOnlyProperty&) = delete;
    ReadOnlyProperty& operator=(const ReadOnlyProperty&) = delete;

    operator T() const { return (owner_->*Get)(); }
    T operator()() const { return (owner_->*Get)(); }
    T operator->() const { return (owner_->*Get)(); }

private:
    Owner* owner_;
};
