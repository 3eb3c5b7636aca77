package child;

public class Sub1 extends Base {
    public String name() {
        return "sub1";
    }
}
