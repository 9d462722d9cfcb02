// fn: date, time and duration functions.
#include "xml/xpath/compare.hpp"
#include "xml/xpath/fn_util.hpp"
#include "xml/xpath/namespaces.hpp"

namespace korvane_xml::xpath {

namespace {

using namespace fnutil;

// Reads the current instant, takes dates, times and durations apart, joins a date with a time, and
// moves values between timezones. Arguments that must be dates, times or durations pass through
// typed_arg, and an empty one mostly makes the result empty. The component functions are
// templates, so the table at the end can register one instance for each XPath name. Timezones are
// held in minutes but handed out as durations in seconds, which is why they are multiplied by 60.
DateTimeValue now_value(CallContext& cx) {
  auto t = cx.ev.now();
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  auto secs = Decimal::div(Decimal::from_int(micros), Decimal::from_int(1'000'000));
  return from_seconds(*secs, kImplicitTimezone);
}

Sequence current_date_time(CallContext& cx, Args&) { return one(Atomic(Type::DateTimeStamp, now_value(cx))); }
Sequence current_date(CallContext& cx, Args&) { return one(cast(Atomic(Type::DateTime, now_value(cx)), Type::Date)); }
Sequence current_time(CallContext& cx, Args&) { return one(cast(Atomic(Type::DateTime, now_value(cx)), Type::Time)); }
Sequence implicit_timezone(CallContext&, Args&) {
  return one(Atomic(Type::DayTimeDuration, DurationValue{0, Decimal::from_int(kImplicitTimezone * 60)}));
}

// Gives nullopt for an empty argument, which callers must test before use. Untyped values are cast
// to the wanted type; others must already be of it or derived from it, and pass through unchanged.
std::optional<Atomic> typed_arg(const Sequence& s, Type t) {
  auto a = opt_atomic(s);
  if (!a) return std::nullopt;
  if (a->type() == Type::UntypedAtomic) return cast(*a, t);
  if (!derives_from(a->type(), t)) fail("XPTY0004", "expected xs:" + std::string(type_name(t)) + ", got xs:" +
                                                        std::string(type_name(a->type())));
  return a;
}

Sequence date_time_of(CallContext&, Args& a) {
  auto d = typed_arg(a[0], Type::Date);
  auto t = typed_arg(a[1], Type::Time);
  if (!d || !t) return {};
  DateTimeValue v = d->dt();
  const DateTimeValue& tv = t->dt();
  // The timezones clash only if both are present and differ. If one is missing the other is used,
  // and if both are, the result has none.
  if (v.tz && tv.tz && *v.tz != *tv.tz) fail("FORG0008", "date and time have different timezones");
  v.hour = tv.hour;
  v.minute = tv.minute;
  v.second = tv.second;
  if (!v.tz) v.tz = tv.tz;
  return one(Atomic(Type::DateTime, v));
}

enum class Part { Year, Month, Day, Hours, Minutes, Seconds, Timezone };

template <Type T, Part P>
Sequence date_component(CallContext&, Args& a) {
  auto v = typed_arg(a[0], T);
  if (!v) return {};
  const DateTimeValue& d = v->dt();
  switch (P) {
    case Part::Year: return integer_seq(d.year);
    case Part::Month: return integer_seq(d.month);
    case Part::Day: return integer_seq(d.day);
    case Part::Hours: return integer_seq(d.hour);
    case Part::Minutes: return integer_seq(d.minute);
    case Part::Seconds: return one(Atomic::decimal(d.second));
    case Part::Timezone:
      // A value without a timezone gives the empty sequence and not a zero duration.
      if (!d.tz) return {};
      return one(Atomic(Type::DayTimeDuration, DurationValue{0, Decimal::from_int(*d.tz * 60)}));
  }
  return {};
}

template <Part P>
Sequence duration_component(CallContext&, Args& a) {
  auto v = typed_arg(a[0], Type::Duration);
  if (!v) return {};
  const DurationValue& d = v->dur();
  Decimal s = d.seconds;
  switch (P) {
    // A duration is held as months and seconds. Division truncates toward zero, so the parts keep
    // the sign: -20 months is -1 year and -8 months.
    case Part::Year: return integer_seq(d.months / 12);
    case Part::Month: return integer_seq(d.months % 12);
    // Days aren't wrapped, while the smaller units are remainders: 200000 seconds give 2 days, 7
    // hours, 33 minutes and 20 seconds.
    case Part::Day: return integer_seq(*Decimal::div(s, Decimal::from_int(86400))->truncate().to_int64());
    case Part::Hours: return integer_seq(*s.truncate().to_int64() % 86400 / 3600);
    case Part::Minutes: return integer_seq(*s.truncate().to_int64() % 3600 / 60);
    case Part::Seconds: {
      Decimal whole = Decimal::from_int(*s.truncate().to_int64() % 60);
      // The remainder is taken on whole seconds and the fraction added back, with the same sign:
      // -90.5 gives -30 and -0.5, so -30.5.
      return one(Atomic::decimal(*Decimal::add(whole, *Decimal::sub(s, s.truncate()))));
    }
    case Part::Timezone: break;
  }
  return {};
}

template <Type T>
Sequence adjust(CallContext&, Args& a) {
  auto v = typed_arg(a[0], T);
  if (!v) return {};
  // Three cases: with no second argument the implicit timezone applies, an empty one leaves `tz`
  // unset, and a duration gives the offset.
  std::optional<int> tz = kImplicitTimezone;
  if (a.size() > 1) {
    auto d = typed_arg(a[1], Type::DayTimeDuration);
    if (!d) {
      tz.reset();
    } else {
      Decimal secs = d->dur().seconds;
      Decimal minutes_d = *Decimal::div(secs, Decimal::from_int(60));
      // An offset must be whole minutes within 14 hours either way. PT5H30M is 19800 seconds, so
      // 330; 90 seconds would be 1.5 minutes and fails.
      if (!minutes_d.is_integer() || minutes_d > Decimal::from_int(840) || minutes_d < Decimal::from_int(-840))
        fail("FODT0003", "invalid timezone " + to_string(*d));
      tz = static_cast<int>(*minutes_d.to_int64());
    }
  }
  DateTimeValue r = adjust_timezone(v->dt(), tz, kImplicitTimezone);
  // Moving a date to another timezone can leave a time of day behind, which a date must not carry.
  if (T == Type::Date) r.hour = 0, r.minute = 0, r.second = Decimal();
  // A shift can take a time past midnight, so the date is set back to one fixed day.
  if (T == Type::Time) r.year = 1972, r.month = 12, r.day = 31;
  return one(Atomic(T, r));
}

}  // namespace

// The two numbers are the least and greatest argument counts; the adjust functions accept 1 or 2
// and tell the cases apart by a.size().
void add_datetime_functions(std::vector<Builtin>& out) {
  const auto fn = ns::kFn;
  using enum Part;
  out.insert(out.end(), {
      {fn, "current-dateTime", 0, 0, current_date_time},
      {fn, "current-date", 0, 0, current_date},
      {fn, "current-time", 0, 0, current_time},
      {fn, "implicit-timezone", 0, 0, implicit_timezone},
      {fn, "dateTime", 2, 2, date_time_of},
      {fn, "year-from-dateTime", 1, 1, date_component<Type::DateTime, Year>},
      {fn, "month-from-dateTime", 1, 1, date_component<Type::DateTime, Month>},
      {fn, "day-from-dateTime", 1, 1, date_component<Type::DateTime, Day>},
      {fn, "hours-from-dateTime", 1, 1, date_component<Type::DateTime, Hours>},
      {fn, "minutes-from-dateTime", 1, 1, date_component<Type::DateTime, Minutes>},
      {fn, "seconds-from-dateTime", 1, 1, date_component<Type::DateTime, Seconds>},
      {fn, "timezone-from-dateTime", 1, 1, date_component<Type::DateTime, Timezone>},
      {fn, "year-from-date", 1, 1, date_component<Type::Date, Year>},
      {fn, "month-from-date", 1, 1, date_component<Type::Date, Month>},
      {fn, "day-from-date", 1, 1, date_component<Type::Date, Day>},
      {fn, "timezone-from-date", 1, 1, date_component<Type::Date, Timezone>},
      {fn, "hours-from-time", 1, 1, date_component<Type::Time, Hours>},
      {fn, "minutes-from-time", 1, 1, date_component<Type::Time, Minutes>},
      {fn, "seconds-from-time", 1, 1, date_component<Type::Time, Seconds>},
      {fn, "timezone-from-time", 1, 1, date_component<Type::Time, Timezone>},
      {fn, "years-from-duration", 1, 1, duration_component<Year>},
      {fn, "months-from-duration", 1, 1, duration_component<Month>},
      {fn, "days-from-duration", 1, 1, duration_component<Day>},
      {fn, "hours-from-duration", 1, 1, duration_component<Hours>},
      {fn, "minutes-from-duration", 1, 1, duration_component<Minutes>},
      {fn, "seconds-from-duration", 1, 1, duration_component<Seconds>},
      {fn, "adjust-dateTime-to-timezone", 1, 2, adjust<Type::DateTime>},
      {fn, "adjust-date-to-timezone", 1, 2, adjust<Type::Date>},
      {fn, "adjust-time-to-timezone", 1, 2, adjust<Type::Time>},
  });
}

}  // namespace korvane_xml::xpath
