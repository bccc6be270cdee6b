// Ed25519 on exact integers (OpenSSL BIGNUM): extended homogeneous
// coordinates, the unified addition formula for sums and doublings alike, and
// plain bit-by-bit double-and-add. Only the update signature check runs in the
// program, so speed and constant time are not goals here; exactness is.
#include "online/dv_crypto.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <new>

#include "core/errors.h"

namespace zp::dv_crypto {
namespace {

struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// BIGNUM calls fail only when memory runs out.
void _ok(int rc) {
  if (rc != 1) throw std::bad_alloc();
}

Bn _bn() {
  BIGNUM* b = BN_new();
  if (!b) throw std::bad_alloc();
  return Bn(b);
}

Bn _bn(BN_ULONG w) {
  Bn b = _bn();
  _ok(BN_set_word(b.get(), w));
  return b;
}

Bn _dup(const BIGNUM* a) {
  BIGNUM* b = BN_dup(a);
  if (!b) throw std::bad_alloc();
  return Bn(b);
}

Bn _from_le(std::string_view bytes) {
  BIGNUM* b = BN_lebin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()), nullptr);
  if (!b) throw std::bad_alloc();
  return Bn(b);
}

std::string _to_le32(const BIGNUM* a) {
  std::string out(32, '\0');
  if (BN_bn2lebinpad(a, reinterpret_cast<unsigned char*>(out.data()), 32) != 32)
    throw std::bad_alloc();  // never: every value written is below 2^256
  return out;
}

struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};

// Arithmetic modulo one modulus; results always lie in 0 .. m - 1.
class Mod {
 public:
  Mod(const BIGNUM* m, BN_CTX* ctx) : m_(m), ctx_(ctx) {}
  Bn mul(const BIGNUM* a, const BIGNUM* b) const {
    Bn r = _bn();
    _ok(BN_mod_mul(r.get(), a, b, m_, ctx_));
    return r;
  }
  Bn add(const BIGNUM* a, const BIGNUM* b) const {
    Bn r = _bn();
    _ok(BN_mod_add(r.get(), a, b, m_, ctx_));
    return r;
  }
  Bn sub(const BIGNUM* a, const BIGNUM* b) const {
    Bn r = _bn();
    _ok(BN_mod_sub(r.get(), a, b, m_, ctx_));
    return r;
  }
  Bn pow(const BIGNUM* a, const BIGNUM* e) const {
    Bn r = _bn();
    _ok(BN_mod_exp(r.get(), a, e, m_, ctx_));
    return r;
  }
  Bn reduce(const BIGNUM* a) const {
    Bn r = _bn();
    _ok(BN_nnmod(r.get(), a, m_, ctx_));
    return r;
  }

 private:
  const BIGNUM* m_;
  BN_CTX* ctx_;
};

struct Point {
  Bn X, Y, Z, T;
};

Point _clone(const Point& P) { return {_dup(P.X.get()), _dup(P.Y.get()), _dup(P.Z.get()), _dup(P.T.get())}; }

Point _neutral() { return {_bn(0), _bn(1), _bn(1), _bn(0)}; }

std::string _sha512(std::string_view b) {
  std::string out(64, '\0');
  unsigned int n = 0;
  if (EVP_Digest(b.data(), b.size(), reinterpret_cast<unsigned char*>(out.data()), &n, EVP_sha512(),
                 nullptr) != 1 ||
      n != 64)
    throw std::bad_alloc();
  return out;
}

struct Consts {
  Bn p, L, d, SQRT_M1, gy, gx;
  Point G;
};

const Consts& _k();

// Per-call working state: a BN_CTX of our own, so calls never share anything.
class Curve {
 public:
  Curve() : ctx_(BN_CTX_new()) {
    if (!ctx_) throw std::bad_alloc();
  }
  // Used while the constants themselves are being made.
  explicit Curve(const Consts& k) : Curve() { k_ = &k; }

  Mod fp(const BIGNUM* p) const { return Mod(p, ctx_.get()); }
  Mod fp() const { return Mod(k().p.get(), ctx_.get()); }
  Mod fl() const { return Mod(k().L.get(), ctx_.get()); }
  const Consts& k() const { return k_ ? *k_ : _k(); }

  Bn _inv(const BIGNUM* x) const {
    Bn e = _dup(k().p.get());
    _ok(BN_sub_word(e.get(), 2));
    return fp().pow(x, e.get());
  }

  Point _add(const Point& P, const Point& Q) const {
    const Mod f = fp();
    Bn A = f.mul(f.sub(P.Y.get(), P.X.get()).get(), f.sub(Q.Y.get(), Q.X.get()).get());
    Bn B = f.mul(f.add(P.Y.get(), P.X.get()).get(), f.add(Q.Y.get(), Q.X.get()).get());
    Bn C = f.mul(f.mul(P.T.get(), Q.T.get()).get(), k().d.get());
    C = f.add(C.get(), C.get());
    Bn D = f.mul(P.Z.get(), Q.Z.get());
    D = f.add(D.get(), D.get());
    Bn E = f.sub(B.get(), A.get());
    Bn F = f.sub(D.get(), C.get());
    Bn G = f.add(D.get(), C.get());
    Bn H = f.add(B.get(), A.get());
    return {f.mul(E.get(), F.get()), f.mul(G.get(), H.get()), f.mul(F.get(), G.get()), f.mul(E.get(), H.get())};
  }

  Point _mul(const BIGNUM* s, const Point& P0) const {
    Point Q = _neutral();
    Point P = _clone(P0);
    const int bits = BN_num_bits(s);  // s >= 0: the loop stops after its top set bit
    for (int i = 0; i < bits; ++i) {
      if (BN_is_bit_set(s, i)) Q = _add(Q, P);
      P = _add(P, P);
    }
    return Q;
  }

  bool _equal(const Point& P, const Point& Q) const {
    const Mod f = fp();
    if (!BN_is_zero(f.sub(f.mul(P.X.get(), Q.Z.get()).get(), f.mul(Q.X.get(), P.Z.get()).get()).get()))
      return false;
    return BN_is_zero(f.sub(f.mul(P.Y.get(), Q.Z.get()).get(), f.mul(Q.Y.get(), P.Z.get()).get()).get());
  }

  std::optional<Bn> _recover_x(const BIGNUM* y, int sign) const {
    const Consts& c = k();
    if (BN_cmp(y, c.p.get()) >= 0) return std::nullopt;
    const Mod f = fp();
    Bn one = _bn(1);
    Bn y2 = f.mul(y, y);
    Bn num = f.sub(y2.get(), one.get());
    Bn den = f.add(f.mul(c.d.get(), y2.get()).get(), one.get());
    Bn u = f.mul(num.get(), _inv(den.get()).get());
    if (BN_is_zero(u.get())) {
      if (sign) return std::nullopt;
      return _bn(0);
    }
    Bn e = _dup(c.p.get());  // (p + 3) / 8
    _ok(BN_add_word(e.get(), 3));
    _ok(BN_rshift(e.get(), e.get(), 3));
    Bn x = f.pow(u.get(), e.get());
    if (!BN_is_zero(f.sub(f.mul(x.get(), x.get()).get(), u.get()).get())) x = f.mul(x.get(), c.SQRT_M1.get());
    if (!BN_is_zero(f.sub(f.mul(x.get(), x.get()).get(), u.get()).get())) return std::nullopt;
    if (BN_is_odd(x.get()) != (sign != 0)) {
      Bn nx = _bn();
      _ok(BN_sub(nx.get(), c.p.get(), x.get()));
      x = std::move(nx);
    }
    return x;
  }

  std::string _compress(const Point& P) const {
    const Mod f = fp();
    Bn zi = _inv(P.Z.get());
    Bn x = f.mul(P.X.get(), zi.get());
    Bn y = f.mul(P.Y.get(), zi.get());
    std::string out = _to_le32(y.get());
    if (BN_is_odd(x.get())) out[31] = static_cast<char>(static_cast<unsigned char>(out[31]) | 0x80);
    return out;
  }

  std::optional<Point> _decompress(std::string_view b) const {
    if (b.size() != 32) return std::nullopt;
    std::string n(b);
    const int sign = (static_cast<unsigned char>(n[31]) >> 7) & 1;
    n[31] = static_cast<char>(static_cast<unsigned char>(n[31]) & 0x7F);
    Bn y = _from_le(n);
    std::optional<Bn> x = _recover_x(y.get(), sign);
    if (!x) return std::nullopt;
    Bn t = fp().mul(x->get(), y.get());
    return Point{std::move(*x), std::move(y), _bn(1), std::move(t)};
  }

  Bn _hmodl(std::string_view b) const { return fl().reduce(_from_le(_sha512(b)).get()); }

 private:
  std::unique_ptr<BN_CTX, CtxFree> ctx_;
  const Consts* k_ = nullptr;
};

// The constants in their defining order: p, L, d, sqrt(-1), then the base point.
Consts _make_consts() {
  Consts c;
  Curve cv(c);
  c.p = _bn();
  _ok(BN_set_bit(c.p.get(), 255));
  _ok(BN_sub_word(c.p.get(), 19));
  BIGNUM* l = nullptr;
  if (!BN_dec2bn(&l, "27742317777372353535851937790883648493")) throw std::bad_alloc();
  c.L = Bn(l);
  Bn two252 = _bn();
  _ok(BN_set_bit(two252.get(), 252));
  _ok(BN_add(c.L.get(), c.L.get(), two252.get()));
  const Mod f = cv.fp(c.p.get());
  Bn minus = f.sub(_bn(0).get(), _bn(121665).get());
  c.d = f.mul(minus.get(), cv._inv(_bn(121666).get()).get());
  Bn e = _dup(c.p.get());  // (p - 1) / 4
  _ok(BN_sub_word(e.get(), 1));
  _ok(BN_rshift(e.get(), e.get(), 2));
  c.SQRT_M1 = f.pow(_bn(2).get(), e.get());
  c.gy = f.mul(_bn(4).get(), cv._inv(_bn(5).get()).get());
  std::optional<Bn> gx = cv._recover_x(c.gy.get(), 0);
  if (!gx) throw std::bad_alloc();  // unreachable: B is a curve point
  c.gx = std::move(*gx);
  c.G = Point{_dup(c.gx.get()), _dup(c.gy.get()), _bn(1), f.mul(c.gx.get(), c.gy.get())};
  return c;
}

const Consts& _k() {
  static const Consts k = _make_consts();
  return k;
}

// Made when the library loads, not on the first signature check.
[[maybe_unused]] const Consts& _loaded = _k();

struct Expanded {
  Bn a;
  std::string prefix;
};

Expanded _expand(std::string_view secret) {
  if (secret.size() != 32) throw ValueError("Gizli açar 32 bayt olmalıdır");
  std::string h = _sha512(secret);
  std::string a = h.substr(0, 32);
  a[0] = static_cast<char>(static_cast<unsigned char>(a[0]) & 0xF8);   // clear bits 0..2
  a[31] = static_cast<char>(static_cast<unsigned char>(a[31]) & 0x3F);  // clear bits 254, 255
  a[31] = static_cast<char>(static_cast<unsigned char>(a[31]) | 0x40);  // set bit 254
  return {_from_le(a), h.substr(32)};
}

}  // namespace

std::string public_key(std::string_view secret) {
  Expanded ex = _expand(secret);
  Curve cv;
  return cv._compress(cv._mul(ex.a.get(), cv.k().G));
}

std::string sign(std::string_view secret, std::string_view msg) {
  Expanded ex = _expand(secret);
  Curve cv;
  const std::string A = cv._compress(cv._mul(ex.a.get(), cv.k().G));
  Bn r = cv._hmodl(ex.prefix + std::string(msg));
  const std::string R = cv._compress(cv._mul(r.get(), cv.k().G));
  Bn h = cv._hmodl(R + A + std::string(msg));
  const Mod fl = cv.fl();
  Bn S = fl.add(r.get(), fl.mul(h.get(), ex.a.get()).get());
  return R + _to_le32(S.get());
}

bool verify(std::string_view pub, std::string_view msg, std::string_view signature) noexcept {
  try {
    if (pub.size() != 32) return false;
    if (signature.size() != 64) return false;
    Curve cv;
    std::optional<Point> A = cv._decompress(pub);
    std::optional<Point> R = cv._decompress(signature.substr(0, 32));
    if (!A || !R) return false;
    Bn S = _from_le(signature.substr(32, 32));
    if (BN_cmp(S.get(), cv.k().L.get()) >= 0) return false;
    std::string hashed(signature.substr(0, 32));
    hashed.append(pub);
    hashed.append(msg);
    Bn k = cv._hmodl(hashed);
    return cv._equal(cv._mul(S.get(), cv.k().G), cv._add(*R, cv._mul(k.get(), *A)));
  } catch (...) {
    return false;
  }
}

namespace detail {
std::optional<std::string> mul_encoded(std::string_view s_le, std::string_view point) {
  Curve cv;
  std::optional<Point> P = cv._decompress(point);
  if (!P) return std::nullopt;
  return cv._compress(cv._mul(_from_le(s_le).get(), *P));
}
}  // namespace detail

}  // namespace zp::dv_crypto
