package child;

/**
 * A method that returns one of two subclasses where the superclass is
 * declared: the frame at the join needs their common superclass, which only
 * the defining loader can find.
 */
public class Shapes {
    public static Base pick(boolean first) {
        Base chosen;
        if (first) {
            chosen = new Sub1();
        } else {
            chosen = new Sub2();
        }
        return chosen;
    }

    public static String run() {
        return pick(true).name() + "+" + pick(false).name();
    }
}
