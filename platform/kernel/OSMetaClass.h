// Run-time class information of kernel objects: a class's name, its superclass and its
// factory. Matching by class name ("IOProviderClass", "IOClass") and creation by name (the
// machine's ClassRegistry) go through it. Each class declares its metaclass with
// OSDeclareDefaultStructors in its body and defines it with OSDefineMetaClassAndStructors in
// its source file; abstract classes use the Abstract forms.
#pragma once

class OSObject;

class OSMetaClass {
public:
    using AllocFunction = OSObject* (*)();

    // `superClass` may point at a metaclass not constructed yet (static initialisation
    // order); it is only followed later.
    OSMetaClass(const char* className, const OSMetaClass* superClass, AllocFunction alloc);
    OSMetaClass(const OSMetaClass&) = delete;
    OSMetaClass& operator=(const OSMetaClass&) = delete;

    const char* getClassName() const { return className_; }
    // A new, uninitialised instance (retain count 1); null for an abstract class.
    OSObject* alloc() const { return alloc_ ? alloc_() : nullptr; }

    // True when this class or one of its superclasses is called `className`.
    bool isKindOf(const char* className) const;

    // Lookups in the calling thread's machine (ClassRegistry); null without a machine.
    static const OSMetaClass* getMetaClassWithName(const char* name);
    static OSObject* allocClassWithName(const char* name);

private:
    const char* className_;
    const OSMetaClass* superClass_;
    AllocFunction alloc_;
};

#define OSDeclareCommonStructors(className)                                                        \
public:                                                                                            \
    static const OSMetaClass gMetaClass;                                                           \
    static const OSMetaClass* const metaClass;                                                     \
    const OSMetaClass* getMetaClass() const override;                                              \
                                                                                                   \
private:

#define OSDeclareDefaultStructors(className) OSDeclareCommonStructors(className)
#define OSDeclareAbstractStructors(className) OSDeclareCommonStructors(className)

#define OSDefineMetaClassAndStructors(className, superclassName)                                   \
    const OSMetaClass className::gMetaClass(#className, &superclassName::gMetaClass,               \
                                            []() -> OSObject* { return new className; });          \
    const OSMetaClass* const className::metaClass = &className::gMetaClass;                        \
    const OSMetaClass* className::getMetaClass() const {                                           \
        return &gMetaClass;                                                                        \
    }

#define OSDefineMetaClassAndAbstractStructors(className, superclassName)                           \
    const OSMetaClass className::gMetaClass(#className, &superclassName::gMetaClass, nullptr);     \
    const OSMetaClass* const className::metaClass = &className::gMetaClass;                        \
    const OSMetaClass* className::getMetaClass() const {                                           \
        return &gMetaClass;                                                                        \
    }

// Checked downcast: null when `inst` is null or not of `type`.
#define OSDynamicCast(type, inst) (dynamic_cast<type*>(inst))
// The metaclass of a class, and of an instance.
#define OSTypeID(type) (&type::gMetaClass)
#define OSTypeIDInst(inst) ((inst)->getMetaClass())
#define OSCheckTypeInst(typeinst, inst) (dynamic_cast<decltype(typeinst)>(inst) != nullptr)
// A new instance of `type` (retain count 1, not initialised).
#define OSTypeAlloc(type) (new type)
