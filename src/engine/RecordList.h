#pragma once
// The lists an engine record keeps together with a count field of its own (the engine's
// input files, a file's streams, a graph's inputs ...).
//
// A list is bound to its record's count field on construction and keeps that field equal
// to its length, so code may read either.  TRecordList owns its records (destroying the
// list destroys them, the last one first); TRecordRefs only points at records that belong
// elsewhere; TValueList holds small records by value.  Elements are reached by index:
// list[i] is a plain pointer for the record lists and a reference for value lists.
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace vexmo {

namespace detail {

template <typename T>
T* RawOf(const std::unique_ptr<T>& AItem) {
    return AItem.get();
}
template <typename T>
T* RawOf(T* AItem) {
    return AItem;
}

} // namespace detail

template <typename T, typename THolder>
class TPointerList {
public:
    // Iterates the elements as plain pointers.
    class const_iterator {
    public:
        using Base = typename std::vector<THolder>::const_iterator;
        explicit const_iterator(Base AIt) : FIt(AIt) {}
        T* operator*() const { return detail::RawOf(*FIt); }
        const_iterator& operator++() {
            ++FIt;
            return *this;
        }
        bool operator==(const const_iterator& AOther) const { return FIt == AOther.FIt; }
        bool operator!=(const const_iterator& AOther) const { return FIt != AOther.FIt; }

    private:
        Base FIt;
    };

    explicit TPointerList(int& ACount) : FCount(ACount) { FCount = 0; }
    ~TPointerList() { Clear(); }
    TPointerList(const TPointerList&) = delete;
    TPointerList& operator=(const TPointerList&) = delete;

    T* operator[](int AIndex) const { return detail::RawOf(FItems[static_cast<size_t>(AIndex)]); }
    int size() const { return static_cast<int>(FItems.size()); }
    bool empty() const { return FItems.empty(); }
    const_iterator begin() const { return const_iterator(FItems.begin()); }
    const_iterator end() const { return const_iterator(FItems.end()); }

    // Appends AItem (taking it over for an owning list) and returns it.
    template <typename U>
    U* Append(U* AItem)
        requires std::is_same_v<THolder, T*>
    {
        FItems.push_back(AItem);
        FCount = size();
        return AItem;
    }
    template <typename U>
    U* Append(std::unique_ptr<U> AItem)
        requires(!std::is_same_v<THolder, T*>)
    {
        U* raw = AItem.get();
        FItems.push_back(std::move(AItem));
        FCount = size();
        return raw;
    }

    // Destroys the record at AIndex and leaves its slot empty (nullptr); the count stays.
    void Reset(int AIndex)
        requires(!std::is_same_v<THolder, T*>)
    {
        FItems[static_cast<size_t>(AIndex)].reset();
    }

    // Empties the list, destroying owned records from the last to the first.
    void Clear() {
        while (!FItems.empty()) FItems.pop_back();
        FCount = 0;
    }

private:
    std::vector<THolder> FItems;
    int& FCount;
};

template <typename T>
using TRecordList = TPointerList<T, std::unique_ptr<T>>;
template <typename T>
using TRecordRefs = TPointerList<T, T*>;

template <typename T>
class TValueList {
public:
    explicit TValueList(int& ACount) : FCount(ACount) { FCount = 0; }
    TValueList(const TValueList&) = delete;
    TValueList& operator=(const TValueList&) = delete;

    T& operator[](int AIndex) { return FItems[static_cast<size_t>(AIndex)]; }
    const T& operator[](int AIndex) const { return FItems[static_cast<size_t>(AIndex)]; }
    int size() const { return static_cast<int>(FItems.size()); }
    bool empty() const { return FItems.empty(); }
    auto begin() { return FItems.begin(); }
    auto end() { return FItems.end(); }
    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }
    // The elements as one array (nullptr when empty).
    T* data() { return FItems.empty() ? nullptr : FItems.data(); }
    const T* data() const { return FItems.empty() ? nullptr : FItems.data(); }

    // Appends a value-initialised element and returns it; earlier references stay valid
    // only until the next append.
    T& Append() {
        FItems.emplace_back();
        FCount = size();
        return FItems.back();
    }
    void Clear() {
        FItems.clear();
        FCount = 0;
    }

private:
    std::vector<T> FItems;
    int& FCount;
};

} // namespace vexmo
