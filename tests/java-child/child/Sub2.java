package child;

public class Sub2 extends Base {
    public String name() {
        return "sub2";
    }
}
